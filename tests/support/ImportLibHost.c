/* A host that links the import library instead of loading the library by hand. */
#include <stdio.h>

#include "Renovix.h"

int main(void) {
    char buffer[2] = {'x', 0};
    unsigned ok = GetNewUpdateModuleFileName(buffer, sizeof buffer) & 0xFF;
    printf("reason=%u path=%u empty=%d\n", GetUpdateFailReason(), ok, buffer[0] == 0);
    return 0;
}
