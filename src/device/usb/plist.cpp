/*
 * Wraps libplist's C calls so that trees have an owner and values come back as C++ types. Parsed
 * and copied trees are returned as PlistPtr, while the readers borrow a node and copy its value
 * out, so their results outlive the tree. The dictionary readers go through member(), which checks
 * the container and the type of the item before a value is read.
 */
#include "device/usb/plist.hpp"

#include <cstdlib>

namespace morvane::device {

PlistPtr plistCopy(plist_t node) {
  return PlistPtr(node ? plist_copy(node) : nullptr);
}

Result<PlistPtr> plistParse(std::string_view bytes) {
  if (bytes.empty()) return fail("plist: empty input");
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  // The node left null is the sign of failure here; the call's own result is not looked at. On
  // success the PlistPtr takes over the new tree.
  if (!node) return fail("plist: unparsable input");
  return PlistPtr(node);
}

// libplist 2.2 hands out malloc'd buffers.
static std::string serialise(plist_t node, void (*write)(plist_t, char**, uint32_t*)) {
  char* bytes = nullptr;
  uint32_t len = 0;
  write(node, &bytes, &len);
  // The text is copied by length before the buffer is freed. A writer that leaves the buffer null
  // with length 0 yields an empty string, so callers see a failed conversion as empty output.
  std::string out(bytes ? bytes : "", len);
  free(bytes);
  return out;
}

std::string plistToXml(plist_t node) {
  return serialise(node, &plist_to_xml);
}

std::string plistToBinary(plist_t node) {
  return serialise(node, &plist_to_bin);
}

std::optional<std::string> stringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t len = 0;
  const char* s = plist_get_string_ptr(node, &len);
  return std::string(s ? s : "", len);
}

std::optional<bool> boolValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
  uint8_t v = 0;
  plist_get_bool_val(node, &v);
  return v != 0;
}

// The returned node still belongs to dict and must not be freed. A wrong type counts as missing:
// dictUint on a member holding the string "5" gives nullopt, not 0 or 5.
static plist_t member(plist_t dict, const char* key, plist_type type) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  plist_t item = plist_dict_get_item(dict, key);
  return item && plist_get_node_type(item) == type ? item : nullptr;
}

std::optional<std::string> dictString(plist_t dict, const char* key) {
  return stringValue(member(dict, key, PLIST_STRING));
}

std::optional<bool> dictBool(plist_t dict, const char* key) {
  return boolValue(member(dict, key, PLIST_BOOLEAN));
}

std::optional<uint64_t> dictUint(plist_t dict, const char* key) {
  plist_t item = member(dict, key, PLIST_UINT);
  if (!item) return std::nullopt;
  uint64_t v = 0;
  plist_get_uint_val(item, &v);
  return v;
}

std::optional<std::string> dictData(plist_t dict, const char* key) {
  plist_t item = member(dict, key, PLIST_DATA);
  if (!item) return std::nullopt;
  uint64_t len = 0;
  const char* p = plist_get_data_ptr(item, &len);
  // Copying by length rather than up to a terminator keeps zero bytes inside binary data such as
  // keys.
  return std::string(p ? p : "", len);
}

}  // namespace morvane::device
