# Makes each test's home anew, empty: cmake -DHOMES="DIR;DIR..." -P make_homes.cmake
foreach(home IN LISTS HOMES)
  file(REMOVE_RECURSE ${home})
  file(MAKE_DIRECTORY ${home})
endforeach()
