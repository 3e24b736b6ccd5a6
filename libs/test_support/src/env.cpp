/*
 * Changes an environment variable for the life of an object and puts the earlier value, or its
 * absence, back in the destructor, also when a test returns early.
 */
#include "tavlin_test/env.hpp"

#include <stdlib.h>

namespace tavlin_test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string_view> value) : name_(std::move(name)) {
  // `before_` stays empty only for an unset variable; an empty value is kept as a value.
  if (const char* old = ::getenv(name_.c_str())) before_ = old;
  set(value);
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) before_ = old;
}

ScopedEnv::~ScopedEnv() {
  if (before_) {
    ::setenv(name_.c_str(), before_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void ScopedEnv::set(std::optional<std::string_view> value) {
  if (value) {
    ::setenv(name_.c_str(), std::string(*value).c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tavlin_test
