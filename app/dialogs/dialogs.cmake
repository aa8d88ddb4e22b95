# Dialogs of the shared UI: the what's-new dialog and the licences page. Pure logic in rozi_dialogs.
add_library(rozi_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/release_notes.h ${CMAKE_CURRENT_LIST_DIR}/release_notes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/licence_credits.h ${CMAKE_CURRENT_LIST_DIR}/licence_credits.cpp
)
target_include_directories(rozi_dialogs PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(rozi_dialogs PUBLIC rozi_core Qt6::Core)

target_link_libraries(RoziApp PUBLIC rozi_dialogs Qt6::Gui)
target_sources(RoziApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/whats_new_model.h ${CMAKE_CURRENT_LIST_DIR}/whats_new_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/license_credits_model.h ${CMAKE_CURRENT_LIST_DIR}/license_credits_model.cpp
)
target_include_directories(RoziApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
qt_target_qml_sources(RoziApp QML_FILES
  dialogs/WhatsNewDialog.qml
  dialogs/LicenseInfoScreen.qml
)
