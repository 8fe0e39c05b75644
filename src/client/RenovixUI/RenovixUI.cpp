// The progress window program. It knows nothing about updates: the library finds the
// window by title and drives it with messages; the program lays the window out, draws
// the splash picture, remembers a press of Cancel and ends when told to, through the exit
// event named on its command line (the fixed one when started without).
#include <windows.h>

#include <commctrl.h>
#include <olectl.h>

#include <cstring>
#include <string_view>

#include "ExitEventName.h"
#include "ModulePath.h"
#include "ScopedHandle.h"
#include "WindowPlacement.h"
#include "WindowProtocol.h"

namespace {

constexpr DWORD kCloseDelayMs = 1000;
constexpr char kSplashFileName[] = "Splash.JPG";
constexpr char kCommonControlsName[] = "\\comctl32.dll";
constexpr char kDialogFontName[] = "Small Fonts"; // the template's, by name
constexpr DWORD kSearchSystemFolderOnly = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
// The waiter only waits and ends the dialog; the default would reserve a megabyte.
constexpr SIZE_T kWaiterStackSize = 64 * 1024;

// A movable global block until a stream takes it over.
class GlobalBlock {
  public:
    explicit GlobalBlock(HGLOBAL h) : h_(h) {}
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    ~GlobalBlock() {
        if (h_ != nullptr)
            GlobalFree(h_);
    }
    explicit operator bool() const { return h_ != nullptr; }
    HGLOBAL get() const { return h_; }
    void release() { h_ = nullptr; }

  private:
    HGLOBAL h_;
};

template <class T> class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    explicit operator bool() const { return p_ != nullptr; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // For out parameters; drops what was held first.
    T** out() {
        reset();
        return &p_;
    }
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // Drops what was held and takes `p`.
    void reset(T* p = nullptr) {
        if (p_ != nullptr)
            p_->Release();
        p_ = p;
    }

  private:
    T* p_ = nullptr;
};

// Program-wide state. The dialog handle and the exit event are written before the waiter
// thread starts and never change; everything else is touched on the main thread only.
// Empty when the program's folder is unknown: the picture is then looked for in the
// current folder.
char g_programDirectory[MAX_PATH] = {};
char g_exitEventName[kExitEventNameCapacity] = RENOVIX_UI_EXIT_EVENT;
HWND g_dialog = nullptr;
// Kept for the life of the process: the waiter may still be waiting on it when the
// process ends, and closing a handle under a wait is not allowed.
HANDLE g_exitEvent = nullptr;
HANDLE g_host = nullptr; // the host that started the program, when its event names it
bool g_cancelled = false;
HFONT g_font = nullptr; // the controls' font, by the template's name and height
ComRef<IPicture> g_splash;

// `directory` followed by `name` into `out` of `capacity` characters with the terminator;
// false when they do not fit.
bool JoinPath(const char* directory, const char* name, char* out, size_t capacity) {
    const size_t directoryLength = std::strlen(directory);
    const size_t nameSize = std::strlen(name) + 1;
    if (directoryLength >= capacity || nameSize > capacity - directoryLength)
        return false;
    std::memcpy(out, directory, directoryLength);
    std::memcpy(out + directoryLength, name, nameSize);
    return true;
}

bool LoadSplashPicture(const char* path) {
    ScopedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    const DWORD size = GetFileSize(file.get(), nullptr);
    GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, size));
    if (!block)
        return false;
    // A block of size 0 cannot be locked; nothing to decode then anyway.
    void* data = GlobalLock(block.get());
    if (data == nullptr)
        return false;
    DWORD read = 0;
    const BOOL ok = ReadFile(file.get(), data, size, &read, nullptr);
    GlobalUnlock(block.get());
    if (!ok || read != size)
        return false;
    file.reset();

    ComRef<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block.get(), TRUE, stream.out())))
        return false;
    block.release(); // the stream frees it on its last release

    ComRef<IPicture> picture;
    if (FAILED(OleLoadPicture(stream.get(), static_cast<LONG>(size), TRUE, IID_IPicture,
                              reinterpret_cast<void**>(picture.out()))))
        return false;
    g_splash.reset(picture.release());
    return true;
}

void DrawSplashPicture(HDC dc) {
    if (!g_splash)
        return;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    g_splash->get_Width(&width);
    g_splash->get_Height(&height);
    // HIMETRIC runs upward: start at the top edge and go down to draw it upright.
    g_splash->Render(dc, 0, 0, kSplashRenderWidth, kSplashRenderHeight, 0, height, width, -height,
                     nullptr);
}

DWORD WINAPI ExitEventWaiter(LPVOID) {
    // Whatever the wait returns (also when there is no event), the window goes: on the
    // event, or once the host that made it has ended without setting it (killed).
    const HANDLE waits[] = {g_exitEvent, g_host};
    const DWORD count = g_host != nullptr ? 2 : 1;
    if (g_exitEvent != nullptr || g_host != nullptr)
        WaitForMultipleObjects(count, g_exitEvent != nullptr ? waits : waits + 1, FALSE, INFINITE);
    EndDialog(g_dialog, 0);
    return 0;
}

// The host named in the event's name, to end with it. A host that is gone already ends
// the window at once; one that cannot be opened for another reason leaves only the event.
bool OpenHost() {
    uint32_t pid = 0;
    if (!HostPidOfExitEventName(g_exitEventName, pid))
        return true;
    g_host = OpenProcess(SYNCHRONIZE, FALSE, pid);
    return g_host != nullptr || GetLastError() != ERROR_INVALID_PARAMETER;
}

// The controls at their pixels, in the template's font by name and height: where that font
// is missing, the stand-in the system picks has the same height (the dialog units of the
// stand-in would have pushed the controls off the window).
void PlaceControls(HWND dialog) {
    g_font = CreateFontA(-kDialogFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, kDialogFontName);
    for (const ControlPlacement& c : kControlPlacements) {
        HWND control = GetDlgItem(dialog, c.id);
        if (control == nullptr)
            continue;
        MoveWindow(control, c.area.x, c.area.y, c.area.width, c.area.height, FALSE);
        if (g_font != nullptr)
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
    }
}

void InitDialog(HWND dialog) {
    g_dialog = dialog;
    // The library made its event already; this opens it then.
    g_exitEvent = CreateEventA(nullptr, TRUE, FALSE, g_exitEventName);
    if (!OpenHost() && g_exitEvent != nullptr)
        SetEvent(g_exitEvent);
    HANDLE waiter = CreateThread(nullptr, kWaiterStackSize, ExitEventWaiter, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (waiter != nullptr)
        CloseHandle(waiter);

    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    const WindowPlacement window =
        CentredPlacement(desktop.left, desktop.top, desktop.right, desktop.bottom);
    MoveWindow(dialog, window.x, window.y, window.width, window.height, FALSE);
    PlaceControls(dialog);

    // Without a picture the window works the same.
    char splashPath[MAX_PATH];
    if (JoinPath(g_programDirectory, kSplashFileName, splashPath, sizeof splashPath))
        LoadSplashPicture(splashPath);
    g_cancelled = false;
    // Last: once the library can find the window, the exit event exists.
    SetWindowTextA(dialog, RENOVIX_UI_TITLE);
}

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        InitDialog(dialog);
        return TRUE;
    case WM_COMMAND:
        // The whole wParam: a click of Cancel comes with notification code 0.
        if (wParam == IDCANCEL || wParam == IDC_CANCEL) {
            g_cancelled = true;
            return TRUE;
        }
        return FALSE;
    case WM_PAINT: {
        HWND splash = GetDlgItem(dialog, IDC_SPLASH);
        HDC dc = GetDC(splash);
        if (dc != nullptr) {
            DrawSplashPicture(dc);
            ReleaseDC(splash, dc);
        }
        return FALSE; // the default handling still validates the window
    }
    case WM_QUERYCANCEL:
        SetWindowLongA(dialog, DWL_MSGRESULT, g_cancelled ? 1 : 0);
        return TRUE;
    case WM_CLOSE:
        // The pause leaves the last text up to be read; a start with nothing to fetch has
        // none worth the wait.
        if (wParam != RENOVIX_CLOSE_AT_ONCE)
            Sleep(kCloseDelayMs);
        EndDialog(dialog, static_cast<INT_PTR>(wParam));
        return TRUE;
    case WM_DESTROY:
        g_splash.reset();
        if (g_font != nullptr)
            DeleteObject(g_font);
        g_font = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

// The common controls are no KnownDLL: imported, or loaded by name, they would come from
// this program's folder first. So they are loaded from the system folder only, and where
// the system has the setting, every later load by name searches the system folder only.
void LoadCommonControls() {
    using SetSearch = BOOL(WINAPI*)(DWORD);
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    using Init = void(WINAPI*)();
    const auto procedure = [](HMODULE module, const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
    if (auto setSearch = reinterpret_cast<SetSearch>(
            procedure(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")))
        setSearch(kSearchSystemFolderOnly);
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof kCommonControlsName > MAX_PATH)
        return; // the dialog fails without its bar, and the update runs without a window
    std::memcpy(path + length, kCommonControlsName, sizeof kCommonControlsName);
    HMODULE controls = LoadLibraryA(path);
    if (controls == nullptr)
        return;
    if (auto initEx = reinterpret_cast<InitEx>(procedure(controls, "InitCommonControlsEx"))) {
        const INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
        initEx(&classes);
    } else if (auto init = reinterpret_cast<Init>(procedure(controls, "InitCommonControls"))) {
        init();
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
    LoadCommonControls();
    ModuleDirectory(nullptr, g_programDirectory, sizeof g_programDirectory);
    const std::string_view name = ExitEventNameInArguments(arguments != nullptr ? arguments : "");
    if (name.size() < sizeof g_exitEventName) { // else the fixed name stays
        std::memcpy(g_exitEventName, name.data(), name.size());
        g_exitEventName[name.size()] = '\0';
    }
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ProgressDlgProc, 0);
    return 0;
}
