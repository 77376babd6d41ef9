find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_app PRIVATE Qt6::Test)
# The About box test catches the links it opens with a slot.
set_target_properties(test_app PROPERTIES AUTOMOC ON)
