# The tools' tests run the emulator in process and as its program, and rebuild
# the demonstration recording.
target_link_libraries(test_tools PRIVATE ecgunit demorecording)
add_dependencies(test_tools ecgunit-emulator)
target_compile_definitions(test_tools PRIVATE
  ECGUNIT_EMULATOR="$<TARGET_FILE:ecgunit-emulator>")
