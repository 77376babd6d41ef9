# The acquisition tests talk to the unit emulator on a pseudo-terminal.
target_link_libraries(test_acquisition PRIVATE ecgunit util)
