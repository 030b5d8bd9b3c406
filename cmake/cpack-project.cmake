# Read by cpack before it packs. Without SOURCE_DATE_EPOCH the package's
# files would carry the time of the build: take the time of the newest entry
# of the changelog instead, so that the same source gives the same package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS "${CPACK_PRANDEL_CHANGELOG}")
  file(STRINGS "${CPACK_PRANDEL_CHANGELOG}" prandel_trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(prandel_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(prandel_trailer MATCHES
     ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
    # The days since 1970-01-01 of a civil date, in the proleptic Gregorian
    # calendar, with the year taken to begin in March.
    math(EXPR prandel_day "${CMAKE_MATCH_1}")
    list(FIND prandel_months "${CMAKE_MATCH_2}" prandel_month)
    math(EXPR prandel_month "${prandel_month} + 1")
    math(EXPR prandel_year "${CMAKE_MATCH_3}")
    if(prandel_month LESS_EQUAL 2)
      math(EXPR prandel_year "${prandel_year} - 1")
      math(EXPR prandel_month "${prandel_month} + 9")
    else()
      math(EXPR prandel_month "${prandel_month} - 3")
    endif()
    math(EXPR prandel_era "${prandel_year} / 400")
    math(EXPR prandel_year_of_era "${prandel_year} - ${prandel_era} * 400")
    math(EXPR prandel_day_of_year "(153 * ${prandel_month} + 2) / 5 + ${prandel_day} - 1")
    math(EXPR prandel_days "${prandel_era} * 146097 + ${prandel_year_of_era} * 365 + ${prandel_year_of_era} / 4 -
      ${prandel_year_of_era} / 100 + ${prandel_day_of_year} - 719468")
    math(EXPR prandel_offset "(${CMAKE_MATCH_8} * 60 + ${CMAKE_MATCH_9}) * 60")
    if(CMAKE_MATCH_7 STREQUAL "-")
      math(EXPR prandel_offset "0 - ${prandel_offset}")
    endif()
    math(EXPR prandel_epoch "${prandel_days} * 86400 + (${CMAKE_MATCH_4} * 60 + ${CMAKE_MATCH_5}) * 60 +
      ${CMAKE_MATCH_6} - ${prandel_offset}")
    set(ENV{SOURCE_DATE_EPOCH} ${prandel_epoch})
  endif()
endif()
