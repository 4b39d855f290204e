velmora_gbk_header(OUTPUT ${PROJECT_BINARY_DIR}/generated/tests/send_texts.h
  NAMESPACE velmora::send_texts
  TEXTS kMissingColumn "无法获取fund_account字段或者branch_no字段"
        kNoRows "包记录为空"
        kEmptyAccount "fund_account字段不能为空"
        kBadPosition "position_str字符串不合法,格式如：\"0\"或者\"201509230000000001\""
        kNoPassword "订阅请求无法获取password字段，不支持断点续传")

velmora_test(send_tests send_test.cc)
