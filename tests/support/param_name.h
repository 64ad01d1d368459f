// Names for the cases of a parameterised test, made from each case's own text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace zub::test {

// The text with every character a test name may not hold replaced by '_'.
std::string as_test_name(const std::string& text);

// For INSTANTIATE_TEST_SUITE_P: each case named by its `name` field, or by its text when the
// case is a text.
struct param_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    if constexpr (std::is_convertible_v<Case, std::string>)
      return as_test_name(info.param);
    else
      return as_test_name(info.param.name);
  }
};

}  // namespace zub::test
