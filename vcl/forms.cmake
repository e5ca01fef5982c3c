# The forms layer on Qt 6 Widgets, for the window program and its tests.
# Qt's include folders come in as system folders (imported target), so the
# warning flags apply to our code only.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)

add_library(tolvane_forms STATIC ${CMAKE_CURRENT_LIST_DIR}/Forms_qt.cpp)
target_include_directories(tolvane_forms PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tolvane_forms PUBLIC tolvane_sysutils PRIVATE Qt6::Widgets tolvane_warnings)
