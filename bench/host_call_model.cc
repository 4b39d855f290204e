#include "bench/host_call_model.h"

#include <cstdint>

namespace velmora::bench {

void ReplayPushHostCalls(IHostContext* context, IHostMessage* message, int issue_type) {
  // Routing tells a pushed report by its function id and issue type.
  if (message->GetField(5)->GetInt(0) != 620003 || message->GetField(53)->GetInt(0) != 33101)
    return;
  int length = 0;
  const void* body = message->GetField(8)->GetRaw(&length, 0);
  IUnpacker* row = context->CreateUnpacker(body, length);
  row->AddRef();
  const char* text = row->GetStr("QH");
  const char kind = row->GetChar("LY");
  // A subscriber of the raw text gets the pushed text as it is: no packer.
  IPacker* packer = nullptr;
  if (issue_type == 17 || issue_type == 23) {
    packer = context->CreatePacker(32);
    packer->AddRef();
    uint8_t record[304] = {};
    packer->BeginPack();
    packer->AddField("business_type", 'S', 255, 4);
    packer->AddField("futu_hb_raw", 'R', 10240, 4);
    packer->AddChar(kind);
    packer->AddRaw(record, issue_type == 17 ? 248 : 304);
    packer->EndPack();
    message->GetField(53)->SetInt(issue_type, 0);
    message->ResetField(54);
    message->GetField(54)->SetRaw(packer->GetPackBuf(), packer->GetPackLen());
  }
  (void)text;
  int image_length = 0;
  const void* image = message->GetBuffer(&image_length);
  IHostMessage* copy = context->CreateMessage();
  copy->AddRef();
  copy->LoadBuffer(image, image_length);
  context->PostMessage(copy);
  copy->Release();
  if (packer != nullptr) {
    packer->FreePackBuf(packer->GetPackBuf());
    packer->Release();
  }
  row->Release();
}

}  // namespace velmora::bench
