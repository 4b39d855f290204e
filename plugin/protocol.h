// The numbers of the protocol between clients, the plug-in and upstream: the
// message tags the plug-in reads or writes, the function ids and issue types
// it knows, and its error numbers. Each is said here and nowhere else.
#ifndef VELMORA_PLUGIN_PROTOCOL_H_
#define VELMORA_PLUGIN_PROTOCOL_H_

namespace velmora {

namespace tag {
constexpr int kFunctionId = 5;
constexpr int kAnswerCode = 7;
constexpr int kSecondBody = 8;
constexpr int kRouting = 10;
constexpr int kClientValue = 11;
constexpr int kSerial = 12;
constexpr int kErrorNo = 19;
constexpr int kErrorText = 20;
constexpr int kIssueType = 53;
constexpr int kBody = 54;
}  // namespace tag

namespace function_id {
constexpr int kActivity = 620000;     // refreshes the entry's activity time
constexpr int kSubscribe = 620001;    // a client's request and upstream's answer
constexpr int kUnsubscribe = 620002;  // likewise
constexpr int kPushedReport = 620003;
constexpr int kQuery = 338330;  // reports from a position
}  // namespace function_id

namespace issue_type {
constexpr int kRecord17 = 17;  // reports as binary records
constexpr int kRecord23 = 23;
constexpr int kRawText = 33101;  // the raw report text; the only one asked for upstream
}  // namespace issue_type

constexpr bool IsRecordIssueType(int type) {
  return type == issue_type::kRecord17 || type == issue_type::kRecord23;
}
constexpr bool IsKnownIssueType(int type) {
  return IsRecordIssueType(type) || type == issue_type::kRawText;
}

// tag 7 and error_no of the error replies to malformed client requests.
constexpr int kReplyErrorNumber = 10407;

// The numbers GetErrorMsg knows, from GetErrorMsgStartNo down.
namespace error_number {
constexpr int kFirst = -1000;
constexpr int kNoPacker = -1000;
constexpr int kNoUnpacker = -1001;
constexpr int kUnhandledRequest = -1002;
}  // namespace error_number

}  // namespace velmora

#endif  // VELMORA_PLUGIN_PROTOCOL_H_
