// The plug-in's error numbers and their texts (GBK), served to the host by
// GetErrorMsgStartNo and GetErrorMsg. The plug-in itself never reports them.
#ifndef VELMORA_PLUGIN_ERROR_MESSAGES_H_
#define VELMORA_PLUGIN_ERROR_MESSAGES_H_

namespace velmora {

constexpr int kFirstErrorNumber = -1000;

// A constant NUL-terminated text; "" (never null) for an unknown number.
const char* ErrorMessageText(int number);

}  // namespace velmora

#endif  // VELMORA_PLUGIN_ERROR_MESSAGES_H_
