# The acquisition tests talk to the unit emulator on a pseudo-terminal.
target_link_libraries(test_acquisition PRIVATE ecgunit ecgrecording util)
# The protocol tests drive a treadmill of the controller tests' own on a pseudo-terminal.
target_sources(test_acquisition PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/controllers/DevicePeer.cpp)
target_link_libraries(test_acquisition PRIVATE Ergolink)
