#include "base/Threads.h"

Mutex::Mutex() {
    pthread_mutex_init(&native_, nullptr);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&native_);
}

void Mutex::Acquire() {
    pthread_mutex_lock(&native_);
}

void Mutex::Release() {
    pthread_mutex_unlock(&native_);
}

Condition::Condition() {
    pthread_cond_init(&native_, nullptr);
}

Condition::~Condition() {
    pthread_cond_destroy(&native_);
}

void Condition::Sleep(Mutex& held) {
    pthread_cond_wait(&native_, &held.native_);
}

void Condition::WakeOne() {
    pthread_cond_signal(&native_);
}

void Condition::WakeAll() {
    pthread_cond_broadcast(&native_);
}
