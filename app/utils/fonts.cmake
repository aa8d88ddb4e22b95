# rozi_fonts: the application's font files (the theme's text families and the line-icon font),
# collected by ./rozi setup (scripts/setup/20-fonts.sh) into the dependency cache and embedded
# under :/Rozi/fonts, with registerAppFonts() to load them.
set(ROZI_FONTS_VERSION 1)
set(ROZI_FONTS_DIR "${ROZI_DEPS_DIR}/fonts-${ROZI_FONTS_VERSION}" CACHE PATH "Fonts collected by ./rozi setup")
set(ROZI_FONT_FILES
  Onest-Regular.ttf
  Onest-Medium.ttf
  Onest-SemiBold.ttf
  Onest-Bold.ttf
  PlayfairDisplay-Regular.ttf
  PlayfairDisplay-SemiBold.ttf
  HankenGrotesk-Regular.ttf
  HankenGrotesk-Medium.ttf
  HankenGrotesk-SemiBold.ttf
  lucide.ttf
  licences/Onest-OFL.txt
  licences/PlayfairDisplay-OFL.txt
  licences/HankenGrotesk-OFL.txt
  licences/Lucide-ISC.txt
)
set(_rozi_font_paths)
foreach(_file IN LISTS ROZI_FONT_FILES)
  if(NOT EXISTS "${ROZI_FONTS_DIR}/${_file}")
    message(FATAL_ERROR "Font file ${_file} not found in ${ROZI_FONTS_DIR}: run ./rozi setup")
  endif()
  list(APPEND _rozi_font_paths "${ROZI_FONTS_DIR}/${_file}")
endforeach()

add_library(rozi_fonts STATIC app_fonts.h app_fonts.cpp)
target_include_directories(rozi_fonts PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(rozi_fonts PUBLIC rozi_core Qt6::Core Qt6::Gui)
qt_add_resources(rozi_fonts rozi_fonts PREFIX /Rozi/fonts BASE "${ROZI_FONTS_DIR}" FILES ${_rozi_font_paths})
# The theme's text styles name these families, so whoever links the theme gets the fonts.
if(TARGET rozi_ui)
  target_link_libraries(rozi_ui PUBLIC rozi_fonts)
endif()
