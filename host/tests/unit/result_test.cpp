#include "util/result.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ravelin {
namespace {

Result<void> step(bool succeed, std::string why) {
    if (!succeed) return fail(std::move(why));
    return {};
}

TEST(ResultVoid, SuccessOrTheFailureWithItsText) {
    const Result<void> done = step(true, "unused");
    EXPECT_TRUE(done.ok());
    EXPECT_TRUE(static_cast<bool>(done));
    // Reading the text of a success is a caller's fault: it throws rather than reading garbage.
    EXPECT_THROW((void)done.error(), std::bad_optional_access);

    const Result<void> failed = step(false, "disk full");
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(static_cast<bool>(failed));
    EXPECT_EQ(failed.error(), "disk full");

    // A failure is one even without words, unlike an "empty text means success" convention.
    const Result<void> silent = step(false, "");
    EXPECT_FALSE(silent.ok());
    EXPECT_EQ(silent.error(), "");
}

}  // namespace
}  // namespace ravelin
