// Error replies to malformed subscribe requests: the request becomes its
// answer with tag 7 = 10407 and a one-row set (error_no 10407, error_info),
// posted under the entry's send_lock. The texts are GBK.
#ifndef VELMORA_SUBSCRIBE_REPLY_ERROR_H_
#define VELMORA_SUBSCRIBE_REPLY_ERROR_H_

#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/host_interfaces.h"

namespace velmora {

namespace reply_text {
// 无法获取fund_account字段或者branch_no字段
inline constexpr char kMissingColumn[] =
    "\xce\xde\xb7\xa8\xbb\xf1\xc8\xa1"
    "fund_account\xd7\xd6\xb6\xce\xbb\xf2\xd5\xdf"
    "branch_no\xd7\xd6\xb6\xce";
// 包记录为空
inline constexpr char kNoRows[] = "\xb0\xfc\xbc\xc7\xc2\xbc\xce\xaa\xbf\xd5";
// fund_account字段不能为空
inline constexpr char kEmptyAccount[] =
    "fund_account\xd7\xd6\xb6\xce\xb2\xbb\xc4\xdc\xce\xaa\xbf\xd5";
// position_str字符串不合法,格式如："0"或者"201509230000000001"
inline constexpr char kBadPosition[] =
    "position_str\xd7\xd6\xb7\xfb\xb4\xae\xb2\xbb\xba\xcf\xb7\xa8,\xb8\xf1\xca\xbd\xc8\xe7\xa3\xba"
    "\"0\"\xbb\xf2\xd5\xdf\"201509230000000001\"";
}  // namespace reply_text

// Always returns 1. When the host gives no packer the answer is still posted,
// without a body, so the client is not left waiting; the Error line names
// `fund_account`, the request's account as far as it has one.
int ReplyError(EntryRegistry& registry, PluginLogs& logs, IHostMessage* request,
               IHostContext* context, const char* text, const char* fund_account);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_REPLY_ERROR_H_
