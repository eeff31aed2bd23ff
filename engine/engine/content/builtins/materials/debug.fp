// The debug renderer's fragment program: the vertex colour as it is.
#version 140
in vec4 var_color;
out vec4 out_color;
void main()
{
    out_color = var_color;
}
