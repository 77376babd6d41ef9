# The type-label tests read the compiled Spanish catalogue.
add_dependencies(test_analysis message_catalogues)
