#pragma once
// Environment variables for one test: ScopedEnv sets (or removes) a
// variable and puts back what was there before when it goes away, also
// when an ASSERT ended the test early.
#include <optional>
#include <string>
#include <string_view>

namespace tavlin_test {

class ScopedEnv {
 public:
  // Sets `name` to `value`; std::nullopt removes it.
  ScopedEnv(std::string name, std::optional<std::string_view> value);
  // Leaves `name` as it is for now (the test changes it with set() or
  // setenv) and puts it back at the end.
  explicit ScopedEnv(std::string name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the value from before the first one still
  // comes back at the end.
  void set(std::optional<std::string_view> value);

 private:
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace tavlin_test
