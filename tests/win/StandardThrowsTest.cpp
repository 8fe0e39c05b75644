// The library's own libstdc++ throw helpers (StandardThrows.cpp), linked here as in the
// library: every failing call still throws, a catch of std::bad_alloc takes what it took
// before and nothing more, and a catch of everything takes the rest.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

enum class Caught { BadAlloc, OtherException, Foreign, Nothing };

struct ThrowRow {
    const char* name;
    void (*call)();
    Caught caught;
};

const char* volatile g_noText = nullptr; // out of the compiler's sight
volatile size_t g_zero = 0;

const ThrowRow kThrowRows[] = {
    {"SubstrPastTheEnd", [] { (void)std::string("ab").substr(3 + g_zero); },
     Caught::OtherException},
    {"AtPastTheEnd", [] { (void)std::vector<int>(2).at(2 + g_zero); }, Caught::OtherException},
    {"StringFromNull", [] { std::string s(g_noText); }, Caught::OtherException},
    {"StringOverMaxSize",
     [] {
         std::string s;
         s.reserve(s.max_size() + 1 + g_zero);
     },
     Caught::OtherException},
    {"VectorOverMaxSize",
     [] {
         std::vector<char> v;
         v.reserve(v.max_size() + 1 + g_zero);
     },
     Caught::OtherException},
    {"AllocatorOverMaxSize",
     [] {
         std::allocator<int> a;
         (void)a.allocate(static_cast<size_t>(-1) / sizeof(int) - g_zero);
     },
     Caught::BadAlloc},
    {"AllocatorPastTheAddressSpace",
     [] {
         std::allocator<int> a;
         (void)a.allocate(static_cast<size_t>(-1) - g_zero);
     },
     Caught::BadAlloc},
};

class StandardThrowsTest : public testing::TestWithParam<ThrowRow> {};

TEST_P(StandardThrowsTest, CaughtAsBefore) {
    Caught caught = Caught::Nothing;
    const char* what = nullptr;
    try {
        GetParam().call();
    } catch (const std::bad_alloc&) {
        caught = Caught::BadAlloc;
    } catch (const std::exception& e) {
        caught = Caught::OtherException;
        what = e.what();
    } catch (...) {
        caught = Caught::Foreign; // not derived from std::exception
    }
    EXPECT_EQ(GetParam().caught, caught);
    if (caught == Caught::OtherException) {
        ASSERT_NE(nullptr, what);
        EXPECT_STRNE("", what);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StandardThrowsTest, testing::ValuesIn(kThrowRows),
                         [](const testing::TestParamInfo<ThrowRow>& i) { return i.param.name; });

} // namespace
