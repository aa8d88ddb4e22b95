# The App's Qt Quick Controls style: the QML module "Rozi.Style" (set through QQuickStyle by
# RoziStyle::apply before the first engine loads), and the C++ its controls read, which joins the
# Rozi module.
target_sources(RoziApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/click_cursor.h
  ${CMAKE_CURRENT_LIST_DIR}/rozi_style.h ${CMAKE_CURRENT_LIST_DIR}/rozi_style.cpp
)
# The QML type registrations include the header by its bare name.
target_include_directories(RoziApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})

set(ROZI_STYLE_QML_FILES
  Button.qml
  CheckBox.qml
  Dialog.qml
  DialogButtonBox.qml
  Drawer.qml
  ItemDelegate.qml
  Menu.qml
  MenuItem.qml
  MenuSeparator.qml
  Popup.qml
  RadioButton.qml
  RoundButton.qml
  Switch.qml
  TabBar.qml
  TabButton.qml
  TextArea.qml
  TextField.qml
  ToolButton.qml
  ToolTip.qml
)
set(_rozi_style_qml_paths)
foreach(_file IN LISTS ROZI_STYLE_QML_FILES)
  # Each control sits at the module's root, where the controls module looks for it.
  set_source_files_properties(style/${_file} PROPERTIES QT_RESOURCE_ALIAS ${_file})
  list(APPEND _rozi_style_qml_paths style/${_file})
endforeach()

qt_add_library(rozi_style_qml STATIC)
qt_add_qml_module(rozi_style_qml
  URI Rozi.Style
  VERSION 1.0
  NO_PLUGIN
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/style_module/Rozi/Style
  QML_FILES ${_rozi_style_qml_paths}
)
target_link_libraries(rozi_style_qml PRIVATE Qt6::Quick)
target_link_libraries(RoziApp PRIVATE rozi_style_qml)
