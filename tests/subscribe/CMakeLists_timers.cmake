velmora_gbk_header(OUTPUT ${PROJECT_BINARY_DIR}/generated/tests/subscribe/timer_texts.h
  NAMESPACE velmora::timer_texts
  TEXTS kTimedQueryOn "定时查询开启，查询时间为:")

velmora_test(timer_tests timers_test.cc)
velmora_test(status_files_tests status_files_test.cc)
