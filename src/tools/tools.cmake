# Every tool of the family, in catalogue order, one line each:
#   kelvaro_tool(<file stem> <ToolClass> <program>)
# <file stem>.h/.cpp in this folder hold the class; the class name is the
# product identifier; <program> is the entry program built into bin/.
# The library's sources, the registry (TOOLS()) and the programs are all made
# from this list, so adding a tool is its file pair plus one line here.
kelvaro_tool(collage          Collage           kelvaro-collage)
kelvaro_tool(bg_remover       BackgroundRemover kelvaro-bg-remover)
kelvaro_tool(passport_photo   PassportPhoto     kelvaro-passport-photo)
kelvaro_tool(social_sizes     SocialSizes       kelvaro-social-sizes)
kelvaro_tool(image_convert    ImageConvert      kelvaro-image-convert)
kelvaro_tool(colour_extractor ColorExtractor    kelvaro-colours)
kelvaro_tool(upscaler         Upscaler          kelvaro-upscale)
kelvaro_tool(compress_to_size CompressToSize    kelvaro-compress)
kelvaro_tool(blur_areas       BlurAreas         kelvaro-blur)
kelvaro_tool(meme_maker       MemeMaker         kelvaro-meme)
kelvaro_tool(screenshot_annotate ScreenshotAnnotate kelvaro-annotate)
kelvaro_tool(exif_remover     ExifRemover       kelvaro-exif-remover)
kelvaro_tool(font_manager     FontManager       kelvaro-font-manager)
