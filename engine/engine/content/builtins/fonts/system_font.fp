# The text fragment program (a "shader_desc" message): the face colour with the glyph's coverage
# as its alpha, premultiplied for the font renderer's one / one-minus-source-alpha blending.
shaders {
  language: LANGUAGE_GLSL
  source: "#version 140\nin vec2 var_texcoord0;\nin vec4 var_face_color;\nuniform sampler2D texture_sampler;\nout vec4 out_color;\nvoid main()\n{\n    float coverage = texture(texture_sampler, var_texcoord0).r * var_face_color.a;\n    out_color = vec4(var_face_color.rgb * coverage, coverage);\n}\n"
}
