// libstdc++'s throw helpers, for the library alone. Its compiled ones throw
// std::length_error, std::out_of_range and their kin, which carry a message string: they
// bring the reference-counted std::string with them, all of it held by its unwind entries
// (57 KiB of the library). The library catches only std::bad_alloc and everything else:
// the same calls throw the same light exceptions as before and one message-only type for
// the rest, which a catch of everything takes as before and one of std::bad_alloc does not.
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

namespace {

class StandardLibraryFault : public std::exception {
  public:
    explicit StandardLibraryFault(const char* what) : what_(what) {}
    const char* what() const noexcept override { return what_ != nullptr ? what_ : "fault"; }

  private:
    const char* what_;
};

[[noreturn]] void Fault(const char* what) {
    throw StandardLibraryFault(what);
}

} // namespace

namespace std {

void __throw_bad_exception() {
    throw bad_exception();
}
void __throw_bad_alloc() {
    throw bad_alloc();
}
void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
void __throw_bad_cast() {
    throw bad_cast();
}
void __throw_bad_typeid() {
    throw bad_typeid();
}
void __throw_logic_error(const char* what) {
    Fault(what);
}
void __throw_domain_error(const char* what) {
    Fault(what);
}
void __throw_invalid_argument(const char* what) {
    Fault(what);
}
void __throw_length_error(const char* what) {
    Fault(what);
}
void __throw_out_of_range(const char* what) {
    Fault(what);
}
// The message stays the unformatted text: nothing reads it.
void __throw_out_of_range_fmt(const char* what, ...) {
    Fault(what);
}
void __throw_runtime_error(const char* what) {
    Fault(what);
}
void __throw_range_error(const char* what) {
    Fault(what);
}
void __throw_overflow_error(const char* what) {
    Fault(what);
}
void __throw_underflow_error(const char* what) {
    Fault(what);
}

} // namespace std
