#include "bench/host_call_model.h"

#include <cstdint>

namespace velmora::bench {

void ReplayPushHostCalls(IHostContext* context, IHostMessage* message, int issue_type) {
  int length = 0;
  const void* body = message->GetField(8)->GetRaw(&length, 0);
  IUnpacker* row = context->CreateUnpacker(body, length);
  row->AddRef();
  const char* text = row->GetStr("QH");
  const char kind = row->GetChar("LY");
  IPacker* packer = context->CreatePacker(32);
  packer->AddRef();
  if (issue_type == 17 || issue_type == 23) {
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
  packer->FreePackBuf(packer->GetPackBuf());
  packer->Release();
  row->Release();
}

}  // namespace velmora::bench
