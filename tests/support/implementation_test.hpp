// A parameterised fixture that runs a test once per code path: the path is
// forced for the test and the automatic choice restored afterwards; a path
// the build lacks or this machine cannot run is skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dispatch/implementation.hpp"

namespace velmorantix::testing {

class ImplementationTest : public ::testing::TestWithParam<dispatch::Implementation> {
protected:
    void SetUp() override {
        if (!dispatch::IsBuilt(GetParam())) {
            GTEST_SKIP() << "this build has no " << dispatch::NameOf(GetParam()) << " path";
        }
        if (!dispatch::IsSupported(GetParam())) {
            GTEST_SKIP() << "this machine cannot run " << dispatch::NameOf(GetParam());
        }
        dispatch::ForceForTesting(GetParam());
    }
    void TearDown() override { dispatch::ResetForTesting(); }
};

// The test-name suffix for a path: "portable", "avx2".
inline std::string
ImplementationName(const ::testing::TestParamInfo<dispatch::Implementation>& info) {
    return std::string(dispatch::NameOf(info.param));
}

} // namespace velmorantix::testing
