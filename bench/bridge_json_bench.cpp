// Byte arrays across the bridge: bytes to JSON text and JSON text to bytes, one core.
#include <benchmark/benchmark.h>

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

void BM_ParseRequest(benchmark::State& state) {
  const auto bytes = random_bytes(static_cast<std::size_t>(state.range(0)));
  std::string body = "{\"filename\":\"photo.png\",\"data\":";
  commands::json::append_byte_array(body, bytes);
  body += "}";
  for (auto _ : state) {
    auto obj = commands::json::parse_object(body);
    auto out = commands::json::decode_byte_array(*obj->find("data"));
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK(BM_EncodeBytes)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBytes)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRequest)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
