# Copies the images (PNG, ICO) of the folder SOURCE into TARGET, if SOURCE exists (cmake -P).
file(MAKE_DIRECTORY "${TARGET}")
if(EXISTS "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${TARGET}" FILES_MATCHING PATTERN "*.png" PATTERN "*.ico")
endif()
