#pragma once
// Errors are texts: every fallible operation returns its value or an error text,
// normally a fixed prefix, ": " and the underlying error's own text.
#include <expected>
#include <string>

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }
