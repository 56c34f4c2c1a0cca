// Test helpers for code that raises: the exception's type and its message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "base/text/ovText.h"

namespace ov::test {

// Expects Action to raise an E whose what() is Message.
template <typename E>
void ExpectRaises(const std::function<void()>& action, std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "nothing raised, expected " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string_view(e.what()), message);
  }
}

// The Message() of the E that Action raises, or "<nothing raised>".
template <typename E>
String MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return u"<nothing raised>";
}

}  // namespace ov::test
