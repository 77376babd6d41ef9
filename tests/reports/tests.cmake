find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_reports PRIVATE Qt6::Test)
# The resting-ECG report is made from a real record read with the tools' reader.
if(TARGET ecgrecording)
  target_link_libraries(test_reports PRIVATE ecgrecording)
endif()
# The catalogues are compiled before the report tests run.
add_dependencies(test_reports message_catalogues)
# Stored views are written into report files with the engine's XML reader.
find_package(pugixml REQUIRED)
target_link_libraries(test_reports PRIVATE pugixml::pugixml)
