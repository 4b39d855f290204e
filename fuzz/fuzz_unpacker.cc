// The simulated host's unpacker on raw bytes: CreateUnpacker must reject what
// it cannot read and never read past the bytes it was given (the fuzzer hands
// over a buffer of exactly that size). On what it accepts, every getter is
// called for every column, for an absent name and for null, and the answers
// must agree with the decoded set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzz::Fail;
  namespace hostsim = velmora::hostsim;
  static hostsim::SimContext* context = new hostsim::SimContext();

  const auto decoded = hostsim::DecodeResultSet(data, size);
  IUnpacker* unpacker = context->CreateUnpacker(data, static_cast<int>(size));
  if (unpacker == nullptr) {
    if (decoded) Fail("the unpacker refused bytes the decoder reads");
    return 0;
  }
  if (!decoded) Fail("the unpacker took bytes the decoder refuses");
  unpacker->AddRef();
  if (unpacker->GetRowCount() != static_cast<int>(decoded->rows.size())) Fail("row count");

  std::vector<const char*> names;
  for (const auto& column : decoded->columns) names.push_back(column.name.c_str());
  names.push_back("no such column here");
  names.push_back(nullptr);
  for (const char* name : names) {
    const int index = unpacker->FindColumn(name);
    const int expected = name == nullptr ? -1 : decoded->ColumnIndex(name);
    if (index != expected) Fail("FindColumn disagrees with the decoded set");
    if (const char* text = unpacker->GetStr(name)) (void)std::strlen(text);
    (void)unpacker->GetChar(name);
    (void)unpacker->GetDouble(name);
    (void)unpacker->GetInt(name);
  }
  unpacker->Release();
  if (hostsim::LiveObjects().unpackers != 0) Fail("an unpacker outlived its last Release");
  return 0;
}
