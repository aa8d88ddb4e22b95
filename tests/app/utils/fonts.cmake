# The bundled fonts and their registration.
rozi_add_test(NAME app_utils_app_fonts_test SOURCES app_fonts_test.cpp LIBS rozi_fonts)
