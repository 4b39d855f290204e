// The texts (GBK) of the plug-in's error numbers (plugin/protocol.h), served to the host by
// GetErrorMsgStartNo and GetErrorMsg. The plug-in itself never reports them.
#ifndef VELMORA_PLUGIN_ERROR_MESSAGES_H_
#define VELMORA_PLUGIN_ERROR_MESSAGES_H_

namespace velmora {

// A constant NUL-terminated text; "" (never null) for an unknown number.
const char* ErrorMessageText(int number);

}  // namespace velmora

#endif  // VELMORA_PLUGIN_ERROR_MESSAGES_H_
