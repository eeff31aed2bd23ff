# A material, which no component is made from.
components { id: "material" component: "/builtins/materials/sprite.materialc" }
