# The rendered pictures read real records with the evaluation tool's reader.
if(TARGET qrsevalcore)
  target_link_libraries(test_displays PRIVATE qrsevalcore)
endif()
