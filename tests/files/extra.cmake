# The company's XML form is checked over the real node wrapper.
target_link_libraries(${target} PRIVATE quor_xml)
