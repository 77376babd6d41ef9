# The evaluation tool qrseval: its library for the reader and scoring tests,
# and the program itself for the tests that run it.
if(TARGET qrsevalcore)
  target_link_libraries(test_tools PRIVATE qrsevalcore)
endif()
if(TARGET qrseval)
  add_dependencies(test_tools qrseval)
  target_compile_definitions(test_tools PRIVATE QRSEVAL_EXECUTABLE="$<TARGET_FILE:qrseval>")
endif()

# The unit emulator, in process and as its program, and the demonstration
# recording's maker.
target_link_libraries(test_tools PRIVATE ecgunit demorecording)
add_dependencies(test_tools ecgunit-emulator)
target_compile_definitions(test_tools PRIVATE
  ECGUNIT_EMULATOR="$<TARGET_FILE:ecgunit-emulator>")

# The headless recorder, run as its program against the emulator; the tests
# open the studies it saves through the database, and check its summary in
# process.
if(TARGET ecgrecord)
  add_dependencies(test_tools ecgrecord)
  target_compile_definitions(test_tools PRIVATE ECGRECORD_EXECUTABLE="$<TARGET_FILE:ecgrecord>")
  target_link_libraries(test_tools PRIVATE ecgrecordcore study analysis qrsevalclassification)
endif()

# The online detector run in process over record excerpts.
if(TARGET qrsevaldetection)
  target_link_libraries(test_tools PRIVATE qrsevaldetection)
endif()
