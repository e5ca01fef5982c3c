# The forms layer for the window program and its tests: on the Win32 API in
# the Windows build, on Qt 6 Widgets elsewhere.
if(WIN32)
    add_library(tolvane_forms STATIC ${CMAKE_CURRENT_LIST_DIR}/Forms.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/Forms_win32.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/Controls_win32.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/Dialogs_win32.cpp)
    target_include_directories(tolvane_forms PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(tolvane_forms PUBLIC tolvane_sysutils PRIVATE tolvane_warnings
                                                                comctl32 comdlg32 gdi32 user32
                                                                ole32 shell32 uuid)
    return()
endif()

# Qt (found by the top-level CMakeLists.txt) has its include folders come in
# as system folders (imported target), so the warning flags apply to our code
# only.
add_library(tolvane_forms STATIC ${CMAKE_CURRENT_LIST_DIR}/Forms.cpp ${CMAKE_CURRENT_LIST_DIR}/Forms_qt.cpp)
target_include_directories(tolvane_forms PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tolvane_forms PUBLIC tolvane_sysutils PRIVATE Qt6::Widgets tolvane_warnings)
