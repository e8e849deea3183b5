// Base64 throughput, counted in input bytes for encoding and in output bytes for decoding, so that
// both figures are in bytes of file data.
#include <benchmark/benchmark.h>

#include <random>

#include "mev/platform/foundation/Base64.h"

namespace mev::platform {
namespace {

Data randomBytes(std::size_t n) {
  std::mt19937_64 rng(42);
  Data data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

void encodeDispatched(benchmark::State& state) {
  Data input = randomBytes(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    base64EncodeAppend(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void encodeScalar(benchmark::State& state) {
  Data input = randomBytes(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    base64EncodeScalarAppend(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void decode(benchmark::State& state) {
  std::string text = base64Encode(randomBytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto bytes = base64Decode(text);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 1 MiB stays in cache (a chunk of a chunked read); 64 MiB goes through memory (a large write).
BENCHMARK(encodeDispatched)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(encodeScalar)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(decode)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace
}  // namespace mev::platform
