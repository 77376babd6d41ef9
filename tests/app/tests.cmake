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
# The session and new-study tests record from the unit emulator on a pseudo-terminal.
target_link_libraries(test_app PRIVATE ecgunit)
# The simulated source replays "demo1000.ecg" from the program's folder,
# which for the tests is the test program's.
add_custom_command(TARGET test_app POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/resources/demo1000.ecg
          $<TARGET_FILE_DIR:test_app>/demo1000.ecg)
# The stress test drives a treadmill of the controller tests' own on a second
# pseudo-terminal.
target_sources(test_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../controllers/DevicePeer.cpp)
# The review of a study recorded group by group records it with the
# recorder of the ecgrecord tool.
if(TARGET ecgrecordcore)
  target_link_libraries(test_app PRIVATE ecgrecordcore)
endif()
# A study cut by killing the recorder: the recorder run as its program.
if(TARGET ecgrecord)
  add_dependencies(test_app ecgrecord)
  target_compile_definitions(test_app PRIVATE ECGRECORD_EXECUTABLE="$<TARGET_FILE:ecgrecord>")
endif()
