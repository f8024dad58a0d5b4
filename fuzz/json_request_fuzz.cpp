// The JSON reader of the request bodies against the tests' tree oracle: the decoder the
// handlers use and the oracle must agree on every input, on success and failure alike and on
// the values read and the error texts; neither may crash, whatever the bytes.
#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/decode.h"
#include "support/json_tree_oracle.h"

namespace orrelin {
namespace {

struct Body {
  std::string productType;
  std::string confirmation;
  std::string path;
  std::int64_t size = 0;
  bool isSigned = false;
  std::vector<std::string> names;
  friend bool operator==(const Body&, const Body&) = default;
};
BOOST_DESCRIBE_STRUCT(Body, (), (productType, confirmation, path, size, isSigned, names))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const Body*) { return "body"; }

}  // namespace
}  // namespace orrelin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orrelin::Body streamed;
  orrelin::Body tree;
  const orrelin::Error a = orrelin::json::decode(text, streamed);
  const orrelin::Error b = orrelin::json::oracle::decode(text, tree);
  if (static_cast<bool>(a) != static_cast<bool>(b) || a.text() != b.text()) std::abort();
  if (!a && !(streamed == tree)) std::abort();
  return 0;
}
