/*
 * Answers from string literals, so a returned pointer stays valid while the library is loaded and
 * is not freed; the escapes keep the bytes independent of this source's encoding.
 */
#include "plugin/error_messages.h"

#include "plugin/protocol.h"

namespace velmora {

const char* ErrorMessageText(int number) {
  switch (number) {
    case error_number::kNoPacker:  // 获取打包器失败
      return "\xbb\xf1\xc8\xa1\xb4\xf2\xb0\xfc\xc6\xf7\xca\xa7\xb0\xdc";
    case error_number::kNoUnpacker:  // 获取解包器失败
      return "\xbb\xf1\xc8\xa1\xbd\xe2\xb0\xfc\xc6\xf7\xca\xa7\xb0\xdc";
    case error_number::kUnhandledRequest:  // 无法处理的请求
      return "\xce\xde\xb7\xa8\xb4\xa6\xc0\xed\xb5\xc4\xc7\xeb\xc7\xf3";
    default:
      return "";
  }
}

}  // namespace velmora
