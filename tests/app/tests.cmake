find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_app PRIVATE Qt6::Test)
# The About box test catches the links it opens with a slot.
set_target_properties(test_app PROPERTIES AUTOMOC ON)
# The review tests build stored studies from real records with the
# evaluation tool's reader and the online detector as the engine runs it.
if(TARGET qrsevaldetection)
  target_link_libraries(test_app PRIVATE qrsevaldetection)
endif()
# The report view is tested on a study made from a real record, read with
# the tools' reader as the report tests do.
target_sources(test_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../reports/PtbRecord.cpp)
if(TARGET ecgrecording)
  target_link_libraries(test_app PRIVATE ecgrecording)
endif()
