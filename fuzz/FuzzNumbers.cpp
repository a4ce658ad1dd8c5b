// Fuzz target: the numeric value of a text, as the engine and the store each read it, and the
// texts numbers are shown as.
#include "engine/Numbers.h"
#include "platform/store/Store.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const double value = NumericValue(text);
  double strict = 0;
  // A text that is wholly a number has that number as its leading number too.
  if (StrictNumber(text, strict))
    require(same(strict, value));
  // The store reads a number stored as text the same way.
  store::Value stored(text);
  require(same(stored.asDouble(), value));
  (void)stored.asInteger();
  (void)stored.asFlag();
  // What is shown reads back as the number shown (ShortestText exactly, GeneralText to 15
  // significant digits).
  if (std::isfinite(value)) {
    require(NumericValue(ShortestText(value)) == value);
    const double general = NumericValue(GeneralText(value));
    require(value == 0 ? general == 0 : std::fabs(general - value) <= std::fabs(value) * 1e-14);
    (void)Format000(value);
    (void)Format00(value);
    (void)RoundToInt16(value);
    (void)RoundToInt32(value);
    (void)RoundTo(value, 1000);
    (void)RoundAwayFromZero(value, 1);
  }
  return 0;
}
