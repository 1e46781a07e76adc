#pragma once
// Argument decoding: inputs are taken in the command's table order and the first
// failing one decides the error. Errors name the command and the key.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json.hpp"
#include "common/result.hpp"

namespace commands {

class Args {
 public:
  Args(std::string_view command, std::string_view body);

  [[nodiscard]] Result<std::string> required_string(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::uint8_t>> optional_u8(std::string_view key) const;
  [[nodiscard]] Result<bool> optional_bool(std::string_view key) const;  // absent or null: false
  // A whole number from min to max.
  [[nodiscard]] Result<std::optional<std::uint32_t>> optional_uint(std::string_view key, std::uint32_t min,
                                                                   std::uint32_t max) const;
  [[nodiscard]] Result<std::vector<std::string>> required_strings(std::string_view key) const;
  // The bytes stay owned by this object.
  [[nodiscard]] Result<std::span<const std::uint8_t>> required_bytes(std::string_view key) const;

 private:
  [[nodiscard]] Result<std::optional<std::string_view>> lookup(std::string_view key) const;
  std::string error(std::string_view key, std::string_view what) const;

  std::string command_;
  Result<json::Object> object_;
};

}  // namespace commands
