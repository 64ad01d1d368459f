// Names for the cases of a parameterised test, made from each case's own text.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zub::test {

// The text with every character a test name may not hold replaced by '_'.
std::string as_test_name(const std::string& text);

// For INSTANTIATE_TEST_SUITE_P: each case named by its `name` field.
struct param_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return as_test_name(info.param.name);
  }
};

}  // namespace zub::test
