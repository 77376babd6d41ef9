find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_app PRIVATE Qt6::Test)
# The review tests build stored studies from real records with the
# evaluation tool's reader and the online detector as the engine runs it.
if(TARGET qrsevaldetection)
  target_link_libraries(test_app PRIVATE qrsevaldetection)
endif()
