#include "subscribe/reply_error.h"

#include <memory>

#include "log/log_lines.h"
#include "plugin/host_entry.h"
#include "plugin/host_ref.h"
#include "plugin/protocol.h"

namespace velmora {

int ReplyError(EntryRegistry& registry, PluginLogs& logs, IHostMessage* request,
               IHostContext* context, const char* text, const char* fund_account) {
  std::shared_ptr<CHostEntry> entry = registry.Lookup(context);
  HostRef<IPacker> packer(context->CreatePacker(32));
  if (packer) {
    packer->BeginPack();
    packer->AddField("error_no", 'I', 255, 4);
    packer->AddField("error_info", 'S', 255, 4);
    packer->AddInt(kReplyErrorNumber);
    packer->AddStr(text);
    packer->EndPack();
  } else {
    WriteLine(logs, LineId::kReplyWithoutBody,
              {{"fund_account", fund_account}, {"error_no", kReplyErrorNumber}});
  }
  request->ChangeToReply();
  // The request's own body, in tag 54 or tag 8, may carry its password: the
  // answer holds the error set alone, or no body when there is no packer.
  request->ResetField(tag::kBody);
  request->ResetField(tag::kSecondBody);
  request->GetField(tag::kAnswerCode)->SetInt(kReplyErrorNumber, 0);
  if (packer) request->GetField(tag::kBody)->SetRaw(packer->GetPackBuf(), packer->GetPackLen());
  if (entry) entry->Post(request);
  return 1;
}

}  // namespace velmora
