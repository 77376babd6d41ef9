# Signal spies for the controls' events.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_displays PRIVATE Qt6::Test)
# The rendered pictures read real records with the evaluation tool's reader.
if(TARGET qrsevalcore)
  target_link_libraries(test_displays PRIVATE qrsevalcore)
endif()
# The gallery and the beat colours use the in-memory classification.
if(TARGET qrsevalclassification)
  target_link_libraries(test_displays PRIVATE qrsevalclassification)
endif()
