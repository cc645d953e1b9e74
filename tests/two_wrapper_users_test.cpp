// Two independent parts of one application, each with its own copy of the
// wrapper, use the module at once: when one stops, the other goes on.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One of the two libraries and its three functions.
class WrapperUser {
public:
    explicit WrapperUser(const char* library) {
        handle_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(handle_, "WrapperUserOpen"));
        roundTrips_ = reinterpret_cast<int (*)(void*)>(dlsym(handle_, "WrapperUserRoundTrips"));
        close_ = reinterpret_cast<void (*)(void*)>(dlsym(handle_, "WrapperUserClose"));
    }
    ~WrapperUser() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    WrapperUser(const WrapperUser&) = delete;
    WrapperUser& operator=(const WrapperUser&) = delete;

    bool ready() const { return open_ != nullptr && roundTrips_ != nullptr && close_ != nullptr; }
    void* Open() const { return open_(VELMORANTIX_MODULE_PATH); }
    bool RoundTrips(void* user) const { return roundTrips_(user) == 1; }
    void Close(void* user) const { close_(user); }

private:
    void* handle_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*roundTrips_)(void*) = nullptr;
    void (*close_)(void*) = nullptr;
};

TEST(TwoWrapperUsers, OneStoppingLeavesTheOtherWorking) {
    auto first = std::make_unique<WrapperUser>(VELMORANTIX_FIRST_USER);
    const WrapperUser second(VELMORANTIX_SECOND_USER);
    ASSERT_TRUE(first->ready() && second.ready());

    void* a = first->Open();
    void* b = second.Open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(first->RoundTrips(a));
    EXPECT_TRUE(second.RoundTrips(b));

    // The first part finishes, and its library (its copy of the wrapper)
    // is unloaded: the second's plugin and cipher must be untouched.
    first->Close(a);
    first.reset();
    EXPECT_TRUE(second.RoundTrips(b));

    // A newcomer gets the same working plugin.
    void* c = second.Open();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(second.RoundTrips(c));
    second.Close(c);
    EXPECT_TRUE(second.RoundTrips(b));
    second.Close(b);
}

} // namespace
