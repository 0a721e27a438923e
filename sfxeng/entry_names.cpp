// Entry names: the UTF-8 decoding of each stored name and the one-file-per-entry check, both
// run by OpenPackage. Decoding follows the ZIP convention (APPNOTE's language encoding flag
// and Info-ZIP's Unicode Path field); the comparison follows the Windows file system: one
// table upper-cases each UTF-16 unit, whatever the script.
#include "sfxeng/entry_names.h"

#include <stdlib.h>

#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/status.h"
#include "sys/text.h"
#include "sys/wide_path.h"

void SetNameCodePage(EngineState& e, uint32_t codePage) { e.Package.NameCodePage = codePage; }

bool DecodeEntryName(EngineState& e, const char* raw, int32_t rawLength, uint16_t flags, bool unicodePath) {
  if (unicodePath) return true;
  if ((flags & ZipFlagUtf8) != 0) {
    if (!IsValidUtf8(raw, rawLength)) return false;
    CopyBytes(e.Package.DecodedName, raw, rawLength);
    e.Package.DecodedName[rawLength] = 0;
    return true;
  }
  int32_t units = 0;
  if (rawLength > 0) {
    units = MultiByteToWideChar(e.Package.NameCodePage, 0, raw, rawLength, e.Package.WideName, DecodedNameSize - 1);
    if (units <= 0) return false;
  }
  e.Package.WideName[units] = 0;
  return WideToUtf8(e.Package.WideName, e.Package.DecodedName, DecodedNameSize);
}

namespace {

typedef WCHAR* TKey;

bool IsSeparator(WCHAR c) { return c == '\\' || c == '/'; }

// The comparison key of a UTF-8 name in e.Package.WideName's room: its components without empty
// and "." ones, joined by one backslash, upper-cased. A heap copy; nullptr when it cannot be
// made (no memory: the caller reports that as a read error, as the table's allocation does).
TKey MakeKey(EngineState& e, const char* name) {
  // A name that does not convert (none does, after the decoding) compares by what converts.
  if (!Utf8ToWide(name, e.Package.WideName, DecodedNameSize)) e.Package.WideName[0] = 0;
  int32_t used = 0;
  const WCHAR* p = e.Package.WideName;
  WCHAR* out = e.Package.WideName;  // the key never outgrows the part of the name already read
  while (*p != 0) {
    while (IsSeparator(*p)) ++p;
    const WCHAR* start = p;
    while (*p != 0 && !IsSeparator(*p)) ++p;
    int32_t length = static_cast<int32_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (used > 0) out[used++] = '\\';
    for (int32_t i = 0; i < length; ++i) out[used++] = start[i];
  }
  out[used] = 0;
  if (used > 0) CharUpperBuffW(out, static_cast<DWORD>(used));
  TKey key = static_cast<TKey>(malloc(sizeof(WCHAR) * static_cast<size_t>(used + 1)));
  if (key != nullptr) CopyBytes(key, out, static_cast<int32_t>(sizeof(WCHAR)) * (used + 1));
  return key;
}

// By UTF-16 unit values: any total order serves to bring equal keys together.
int32_t CompareKeys(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int32_t>(static_cast<uint16_t>(*a)) - static_cast<int32_t>(static_cast<uint16_t>(*b));
}

// Sift-down in a heap of entry indexes with the greatest key at the root.
void SiftDown(int32_t* heap, const TKey* keys, int32_t root, int32_t size) {
  int32_t moving = heap[root];
  for (;;) {
    int32_t child = 2 * root + 1;
    if (child >= size) break;
    if (child + 1 < size && CompareKeys(keys[heap[child + 1]], keys[heap[child]]) > 0) ++child;
    if (CompareKeys(keys[heap[child]], keys[moving]) <= 0) break;
    heap[root] = heap[child];
    root = child;
  }
  heap[root] = moving;
}

// A heap sort, as CheckLocalRegions sorts by offset: O(n log n), no recursion, no scratch.
void SortByKey(int32_t* order, const TKey* keys, int32_t count) {
  for (int32_t i = count / 2 - 1; i >= 0; --i) SiftDown(order, keys, i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    int32_t top = order[0];
    order[0] = order[end];
    order[end] = top;
    SiftDown(order, keys, 0, end);
  }
}

}  // namespace

int32_t CheckOneFilePerEntry(EngineState& e) {
  const TEntryTable& table = e.Package.EntryTable;
  int32_t count = table.Count;
  if (count < 2) return 0;
  // Every key empty first: a failure part way frees those made so far.
  TKey* keys = static_cast<TKey*>(malloc(sizeof(TKey) * static_cast<size_t>(count)));
  if (keys != nullptr) FillBytes(keys, 0, static_cast<int32_t>(sizeof(TKey)) * count);
  int32_t* order = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(count)));
  bool made = keys != nullptr && order != nullptr;
  for (int32_t i = 0; made && i < count; ++i) {
    keys[i] = MakeKey(e, table.Items[i].FullName);
    order[i] = i;
    made = keys[i] != nullptr;
  }
  int32_t first = -1;
  [[maybe_unused]] int32_t second = -1;  // named in the message, which the launcher does not keep
  if (made) {
    SortByKey(order, keys, count);
    for (int32_t k = 1; k < count && first < 0; ++k) {
      if (CompareKeys(keys[order[k - 1]], keys[order[k]]) != 0) continue;
      // Named in the package's order.
      first = order[k - 1] < order[k] ? order[k - 1] : order[k];
      second = order[k - 1] < order[k] ? order[k] : order[k - 1];
    }
  }
  for (int32_t i = 0; keys != nullptr && i < count; ++i) free(keys[i]);
  free(keys);
  free(order);
  if (!made) {
    SetStatus(e, StatusReadError, "Error reading from file ", e.Package.PackagePath.Chars, " !");
    return 11;
  }
  if (first < 0) return 0;
  SetStatus(e, StatusDamaged, "Two entries would be one file: ", table.Items[first].FullName, " and ",
            table.Items[second].FullName);
  return 11;
}
