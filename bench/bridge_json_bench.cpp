// Byte arrays across the bridge: bytes to JSON text and JSON text to bytes, one core. A
// request is read both by our reader (the library around our byte-array fast path) and by
// the library alone through a SAX handler, the figure that keeps the fast path ours.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>

#include "commands/json.hpp"

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

void BM_EncodeBytes(benchmark::State& state) {
  const auto bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    commands::json::append_byte_array(out, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeBytes(benchmark::State& state) {
  const auto bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text;
  commands::json::append_byte_array(text, bytes);
  for (auto _ : state) {
    auto out = commands::json::decode_byte_array(text);
    benchmark::DoNotOptimize(out->data());
  }
  // Throughput counted in JSON text read, the figure the goal is stated in.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string request_body(std::size_t n) {
  std::string body = "{\"filename\":\"photo.png\",\"data\":";
  commands::json::append_byte_array(body, random_bytes(n));
  body += "}";
  return body;
}

void BM_ParseRequest(benchmark::State& state) {
  const std::string body = request_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto obj = commands::json::parse_object(body);
    benchmark::DoNotOptimize(obj->find_member("data")->bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The library alone: every element an event, gathered into bytes.
class ByteSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::uint8_t> bytes;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > 255) return false;
    bytes.push_back(static_cast<std::uint8_t>(v));
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_ParseRequestLibrarySax(benchmark::State& state) {
  const std::string body = request_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ByteSax sax;
    sax.bytes.reserve(body.size() / 2);
    const bool ok = nlohmann::json::sax_parse(body, &sax);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sax.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK(BM_EncodeBytes)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBytes)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRequest)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRequestLibrarySax)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
