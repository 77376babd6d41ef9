find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_reports PRIVATE Qt6::Test)
