/*
 * Tests that Result holds either a value or an error of a chosen type (JsonError when none is
 * given), and that reading the side it does not hold stops the program with a message. A
 * default-constructed Result<void> holds success.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/error.hpp"

namespace tarmel::json {
namespace {

struct AppError {
  int code = 0;
};

TEST(Result, CarriesValueOrOwnErrorType) {
  Result<std::string, AppError> good(std::string("x"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "x");
  Result<std::string, AppError> bad(AppError{7});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, 7);
  Result<void, AppError> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed(JsonError("boom"));
  EXPECT_EQ(failed.error().message, "boom");
}

TEST(ResultDeathTest, ReadingTheMissingSideStops) {
  Result<int> bad(JsonError("boom"));
  EXPECT_DEATH((void)bad.value(), "value\\(\\) of a Result that holds an error");
  Result<int> good(1);
  EXPECT_DEATH((void)good.error(), "error\\(\\) of a Result that holds a value");
  Result<void> done;
  EXPECT_DEATH((void)done.error(), "error\\(\\) of a Result that holds a value");
}

}  // namespace
}  // namespace tarmel::json
