# The type-label tests read the compiled Spanish catalogue; the classifier
# tests use the in-memory classification of the evaluation tool.
add_dependencies(test_analysis message_catalogues)
target_link_libraries(test_analysis PRIVATE qrsevalclassification)

# The rhythm analyses over a real record: detection and the record reader.
target_link_libraries(test_analysis PRIVATE qrsevaldetection)
