velmora_test(routing_tests routing_test.cc)
velmora_test(delivery_tests delivery_test.cc)
